# Precompiled headers: the heavy shared headers (the standard library, nlohmann::json, Qt and
# QCoro, GoogleTest) are parsed once per target instead of once per source file. On GCC 12 this
# takes about a sixth off an application source and more off a test source. Configure with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to check that every file still includes what it uses.

set(MORROWDALE_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <functional>
    <limits> <map> <memory> <mutex> <optional> <string> <utility> <variant> <vector>)
set(MORROWDALE_PCH_QTCORE <nlohmann/json.hpp> <QByteArray> <QCoreApplication> <QDateTime> <QDir>
    <QFile> <QFileInfo> <QFuture> <QHash> <QList> <QMap> <QObject> <QPointer> <QSet> <QString>
    <QStringList> <QTimer> <QUrl> <QUuid> <qcoro/qcorotask.h>)
set(MORROWDALE_PCH_WIDGETS <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QPushButton>
    <QVBoxLayout> <QWidget>)

# morrowdale_precompile_headers(<target> <set>) gives <target> the headers of <set>:
#   STD            the standard library (the engine's layers)
#   ENGINE         the standard library, json and GoogleTest (engine tests)
#   QTCORE         the standard library, json, QtCore and QCoro (application floors)
#   WIDGETS        QTCORE and QtWidgets (the views)
#   TESTS          QTCORE and GoogleTest (application and end-to-end tests)
#   WIDGETS_TESTS  WIDGETS and GoogleTest (view tests)
function(morrowdale_precompile_headers target set)
    set(headers ${MORROWDALE_PCH_STD})
    if(set STREQUAL "ENGINE")
        list(APPEND headers <nlohmann/json.hpp>)
    elseif(NOT set STREQUAL "STD")
        list(APPEND headers ${MORROWDALE_PCH_QTCORE})
    endif()
    if(set MATCHES "WIDGETS")
        list(APPEND headers ${MORROWDALE_PCH_WIDGETS})
    endif()
    if(set MATCHES "TESTS$" OR set STREQUAL "ENGINE")
        list(APPEND headers <gtest/gtest.h>)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
