#pragma once

#include <QColor>

class QLabel;
class QWidget;

// Colours that stay readable on light and dark desktops.
namespace app {

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white), by their
// relative luminance as the web's accessibility guidelines define it.
double contrastRatio(const QColor &a, const QColor &b);

// Text this far from its background reads for everyone.
constexpr double ReadableContrast = 4.5;

// Lines and marks this far from their background stand out (graphics need less than text).
constexpr double GraphicContrast = 3.0;

// `colour`, darkened on a light background and lightened on a dark one until its contrast
// with `background` reaches `ratio`.
QColor readableOn(const QColor &colour, const QColor &background, double ratio);

// Red, darkened on a light background and lightened on a dark one until it reads there.
QColor warningRed(const QColor &background);

// Shows `label` in warning red against its window, and keeps it readable when the palette
// changes.
void showAsWarning(QLabel *label);

// Marks `control` with a frame in the palette's highlight colour while it has the focus,
// for controls whose style shows none of its own.
void showFocus(QWidget *control);

} // namespace app
