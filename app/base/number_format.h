#pragma once

#include <QString>

#include <optional>

namespace morrowdale {

// Numbers shown to the user, written to logs and files, and typed by the user always use a
// decimal point and no grouping, whatever the user's locale says. Qt adopts the user's locale at
// start-up (so "%.1f" through the C library would print "1,5" under a German locale); these
// helpers never depend on it, and `useCNumericLocale` puts the C library back on the C locale for
// code that calls it directly. All functions are safe on any thread.

// Sets LC_NUMERIC to "C". The application entry calls it right after the Qt application object
// is made (Qt sets the locale from the environment in that constructor).
void useCNumericLocale();

// `value` formatted by a printf format with exactly one floating conversion (%f, %e, %g, %a in
// any case, with flags, width and precision; "%%" may appear anywhere), e.g. "%.2fs" or "$%.4f".
// Always the C locale, on any thread. A format with any other or a second conversion gives an
// empty string: the format comes from code, and a wrong one must not read a missing argument.
QString formatNumber(const char* printfFormat, double value);

// A number typed or stored as text: optional blanks around it, an optional sign, digits with an
// optional decimal point and exponent ("1.5", "-3", "+2e-3", ".5"). Only the decimal point counts
// ("1,5" is no number); infinities, NaN, hexadecimal and trailing characters are refused.
std::optional<double> parseNumber(const QString& text);

} // namespace morrowdale
