// Figures shared by the benchmarks: order statistics of a set of samples and
// the one-line form in which every benchmark prints them.
#pragma once

#include <QString>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

struct Summary
{
    double median = 0;
    double p95 = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
    int runs = 0;
};

// Nearest-rank percentiles of the samples (any unit).
inline Summary summarize(std::vector<double> samples)
{
    Summary s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double p) {
        const auto i = size_t(std::ceil(p * double(samples.size()))) - 1;
        return samples[std::min(i, samples.size() - 1)];
    };
    s.median = rank(0.50);
    s.p95 = rank(0.95);
    s.p99 = rank(0.99);
    s.min = samples.front();
    s.max = samples.back();
    s.runs = int(samples.size());
    return s;
}

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// "<name>: median 1.234 ms  p95 1.456 ms  (min 1.1, max 2.0, 500 runs)<note>"
inline void report(const QString &name, const Summary &s, const QString &unit,
                   const QString &note = QString())
{
    out() << name
          << QStringLiteral(": median %1 %4  p95 %2 %4  (min %3, max %5, %6 runs)")
                 .arg(s.median, 0, 'f', 3)
                 .arg(s.p95, 0, 'f', 3)
                 .arg(s.min, 0, 'f', 3)
                 .arg(unit)
                 .arg(s.max, 0, 'f', 3)
                 .arg(s.runs)
          << note << Qt::endl;
}

inline void line(const QString &text)
{
    out() << text << Qt::endl;
}

} // namespace bench
