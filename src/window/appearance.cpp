#include "appearance.h"

#include <QApplication>
#include <QEvent>
#include <QFocusFrame>
#include <QLabel>
#include <QPointer>
#include <cmath>

namespace app {

namespace {

double luminance(const QColor &c)
{
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

QColor mixed(const QColor &from, const QColor &to, double t)
{
    const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

// Recolours a warning label whenever its palette, or the application's, changes.
class WarningColour final : public QObject
{
public:
    explicit WarningColour(QLabel *label) : QObject(label), m_label(label)
    {
        label->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange ||
            event->type() == QEvent::ApplicationPaletteChange)
            apply();
        return false;
    }

private:
    void apply()
    {
        const QColor red = warningRed(m_label->palette().color(QPalette::Window));
        if (m_label->palette().color(QPalette::WindowText) == red)
            return;
        QPalette p = m_label->palette();
        p.setColor(QPalette::WindowText, red);
        m_label->setPalette(p);
    }

    QLabel *m_label;
};

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &colour, const QColor &background, double ratio)
{
    // Towards whichever of black and white stands out more from the background.
    const bool light = contrastRatio(background, Qt::black) > contrastRatio(background, Qt::white);
    const QColor towards = light ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 20; ++step) {
        const QColor candidate = mixed(colour, towards, step / 20.0);
        if (contrastRatio(candidate, background) >= ratio)
            return candidate;
    }
    return towards;
}

QColor warningRed(const QColor &background)
{
    return readableOn(QColor(255, 0, 0), background, ReadableContrast);
}

void showAsWarning(QLabel *label)
{
    new WarningColour(label);
}

void showFocus(QWidget *control)
{
    // One frame for the whole program, moved to the marked control that has the focus. The
    // style paints it just outside the control, in the palette's text colour.
    static QPointer<QFocusFrame> frame;
    control->setProperty("canbrevixShowsFocus", true);
    if (frame)
        return;
    frame = new QFocusFrame(control);
    frame->setObjectName(QStringLiteral("focusFrame"));
    frame->setWidget(nullptr);
    QObject::connect(qApp, &QApplication::focusChanged, frame, [](QWidget *, QWidget *now) {
        if (!frame)
            return;
        const bool marked = now && now->property("canbrevixShowsFocus").toBool();
        frame->setWidget(marked ? now : nullptr);
        if (marked)
            frame->raise();
    });
}

} // namespace app
