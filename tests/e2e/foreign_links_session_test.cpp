// Every writer of the real application meets a link another user planted in a shared (sticky)
// folder, each naming a file of the user running the application: every write is refused with
// the reason, the file the links name is untouched, and `status` keeps answering on a
// second connection throughout. Planting another user's link needs root; elsewhere the test is
// skipped.
#include "running_app.h"
#include "status_probe.h"
#include "support/studio_decks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using json = nlohmann::json;

namespace {

constexpr uid_t kOtherUser = 65534;

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ForeignLinksSession, NoWriterFollowsAnotherUsersLinkInASharedFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const QString root = apptest::sandboxPath() + u"/foreign links"_qs;
    const QString shared = root + u"/shared"_qs;
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString victim = root + u"/victim.conf"_qs;
    const QByteArray precious = "the user's own settings\n";
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    const auto plant = [&](const QString& name) {
        const QString link = shared + u"/"_qs + name;
        EXPECT_TRUE(QFile::link(victim, link));
        EXPECT_EQ(::lchown(QFile::encodeName(link).constData(), kOtherUser, kOtherUser), 0);
        return link.toStdString();
    };

    const std::string deck = apptest::writeTestWav(
        "e2e links deck.wav", testaudio::studioDeck({124.0, 220.0, true, 50.0, 20.0, 44100}),
        44100);
    app.result("open_audio", {{"path", deck}});
    const json spec = {{"a", {{"file", deck}}}, {"b", {{"file", deck}}}};

    e2e::StatusProbe probe;
    const std::vector<std::pair<std::string, json>> writes = {
        {"export_audio", {{"path", plant("mix.wav")}}},
        {"export_audio", {{"path", plant("mix.mp3")}}},
        {"save_project", {{"path", plant("set.mdproj")}}},
        {"screenshot", {{"path", plant("window.png")}}},
        {"export_flags", {{"path", plant("flags.txt")}}},
        {"export_flags", {{"path", plant("flags.json")}}},
        {"studio_render", {{"spec", spec}, {"path", plant("transition.wav")}}},
    };
    for (const auto& [method, params] : writes) {
        SCOPED_TRACE(method + " " + params.dump().substr(0, 200));
        const json reply = app.call(method, params);
        const std::string message = reply["error"].value("message", std::string());
        EXPECT_NE(message.find("another user"), std::string::npos) << reply.dump();
        EXPECT_EQ(readBytes(victim), precious);
        EXPECT_TRUE(QFileInfo(QString::fromStdString(params["path"])).isSymLink());
    }
    EXPECT_TRUE(probe.stop()) << "a status request went unanswered";
    EXPECT_GT(probe.answers(), 0);
    EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
              int(writes.size())); // the links alone: no partial file left beside them
}
