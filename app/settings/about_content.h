#pragma once

#include <QList>
#include <QString>

namespace morrowdale {

// What the About window says: the version, the copyright line of the year it is drawn in, the
// project's own licence and the libraries this build links, each with its licence and holder.
namespace about {

struct Credit {
    QString name;
    QString licence;
    QString holder;
};

// The libraries linked by the build, in the order of their layers (engine, application, views).
// Kept in step with the find_package and pkg_check_modules lines of the CMake files.
const QList<Credit>& credits();

// "© <year> The Morrowdale developers".
QString copyrightLine(int year);
// The project's licence in one line, as the README gives it.
QString licenceLine();

} // namespace about

} // namespace morrowdale
