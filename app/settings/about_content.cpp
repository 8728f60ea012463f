/*
 * Supplies the fixed texts of the About window; the list of credits is the one thing kept between
 * calls.
 */
#include "settings/about_content.h"

namespace morrowdale::about {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Each entry gives name, licence and holder in that order; all three are strings, so a
// swap would still compile.
const QList<Credit>& credits() {
    static const QList<Credit> list{
        {u"FFmpeg"_qs, u"LGPL-2.1-or-later"_qs, u"© the FFmpeg developers"_qs},
        {u"libsndfile"_qs, u"LGPL-2.1-or-later"_qs, u"© Erik de Castro Lopo"_qs},
        {u"libsoxr"_qs, u"LGPL-2.1-or-later"_qs, u"© 2007–2013 Rob Sykes"_qs},
        {u"FFTW 3"_qs, u"GPL-2.0-or-later"_qs, u"© Matteo Frigo and MIT"_qs},
        {u"Rubber Band Library"_qs, u"GPL-2.0-or-later"_qs, u"© Particular Programs Ltd"_qs},
        {u"libebur128"_qs, u"MIT"_qs, u"© 2011 Jan Kokemüller"_qs},
        {u"LAME"_qs, u"LGPL-2.0-or-later"_qs, u"© The LAME Project"_qs},
        {u"nlohmann/json"_qs, u"MIT"_qs, u"© 2013–2025 Niels Lohmann"_qs},
        {u"PortAudio"_qs, u"MIT"_qs, u"© Ross Bencina, Phil Burk"_qs},
        {u"ALSA library"_qs, u"LGPL-2.1-or-later"_qs, u"© the ALSA project"_qs},
        {u"JACK"_qs, u"LGPL-2.1-or-later"_qs, u"© the JACK developers"_qs},
        {u"Qt 6"_qs, u"LGPL-3.0-only"_qs, u"© The Qt Company Ltd"_qs},
        {u"QCoro"_qs, u"MIT"_qs, u"© 2021–2022 Daniel Vrátil"_qs},
    };
    return list;
}

// The year comes from the caller: 2025 gives "© 2025 The Morrowdale developers".
QString copyrightLine(int year) {
    return u"© "_qs + QString::number(year) + u" The Morrowdale developers"_qs;
}

QString licenceLine() {
    return u"Free software, licensed under GPL-3.0-or-later (see COPYING)."_qs;
}

} // namespace morrowdale::about
