#include "base/number_format.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>

namespace morrowdale {

namespace {

// True when `format` holds exactly one conversion and it takes a double.
bool isSingleFloatFormat(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        p += std::strspn(p, "-+ #0");
        p += std::strspn(p, "0123456789");
        if (*p == '.') {
            ++p;
            p += std::strspn(p, "0123456789");
        }
        if (*p == '\0' || std::strchr("fFeEgGaA", *p) == nullptr) return false;
        ++conversions;
    }
    return conversions == 1;
}

// The C locale for this thread's formatting, made once; uselocale only changes the calling thread.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return locale;
}

// `format` with the sign flags ('+' and ' ') of its one conversion left out.
std::string withoutSignFlags(const char* format) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        out += *p;
        if (*p != '%') continue;
        if (p[1] == '%') {
            out += *++p;
            continue;
        }
        while (p[1] != '\0' && std::strchr("-+ #0", p[1]) != nullptr) {
            ++p;
            if (*p != '+' && *p != ' ') out += *p;
        }
    }
    return out;
}

QString formatInCLocale(const char* printfFormat, double value) {
    const locale_t previous = uselocale(cLocale());
    char small[64];
    int length = std::snprintf(small, sizeof small, printfFormat, value);
    QString result;
    if (length >= 0 && size_t(length) < sizeof small) {
        result = QString::fromUtf8(small, length);
    } else if (length >= 0) {
        QByteArray large(length + 1, '\0');
        std::snprintf(large.data(), large.size(), printfFormat, value);
        result = QString::fromUtf8(large.constData(), length);
    }
    uselocale(previous);
    return result;
}

} // namespace

void useCNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
}

// Every number shown to the user goes through here, so none reads as a signed zero.
QString formatNumber(const char* printfFormat, double value) {
    if (printfFormat == nullptr || !isSingleFloatFormat(printfFormat)) return {};
    const QString shown = formatInCLocale(printfFormat, value);
    // A value that rounds to zero reads as zero, never "-0.0" (nor "+0.0" of a signed format).
    if (std::isfinite(value) && (shown == formatInCLocale(printfFormat, -0.0) ||
                                 shown == formatInCLocale(printfFormat, 0.0)))
        return formatInCLocale(withoutSignFlags(printfFormat).c_str(), 0.0);
    return shown;
}

std::optional<double> parseNumber(const QString& text) {
    const QByteArray bytes = text.trimmed().toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // from_chars takes no sign of its own here, and neither "inf" nor "nan" are typed numbers.
    if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '.'))
        return std::nullopt;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

} // namespace morrowdale
