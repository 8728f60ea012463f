// "Audio is loading" is the document's own state: set from the moment a file is chosen until its
// audio is shown or its open failed, whatever the agent is doing, and what the repairs read to
// refuse a recording meanwhile.
#include "app_environment_fixture.h"
#include "document/audio_document.h"
#include "repair/repair_session.h"
#include "support/operation_outcome.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

using namespace morrowdale;

TEST(AudioLoadingState, SetWhileAnOpenRunsAndClearedWhenItEndsEitherWay) {
    AppEnvironment state(apptest::environment());
    const QString tone = QString::fromStdString(apptest::toneWav("loading tone.wav", 3.0));
    const QString folder = apptest::sandboxPath() + u"/loading"_qs;
    QDir().mkpath(folder);
    QFile garbage(folder + u"/garbage.wav"_qs);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    struct Case {
        const char* what;
        QString path;
        bool opens;
    };
    const Case cases[] = {{"opens", tone, true}, {"cannot be opened", garbage.fileName(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken when the state is set: on a busy machine a small file's open can end before
        // open() returns.
        std::optional<Outcome<QUuid>> added;
        const QMetaObject::Connection watching =
            QObject::connect(&state.document(), &AudioDocument::loadingAudioChanged, [&] {
                // A recording handed on while the mix opens is refused, saying why.
                if (state.document().loadingAudio() && !added)
                    added = state.repair().addRecording(tone);
            });
        auto opening = state.opening().open(c.path);
        const Outcome<> opened = QCoro::waitFor(opening);
        QObject::disconnect(watching);
        ASSERT_TRUE(added);
        EXPECT_TRUE(added->isRefused());
        EXPECT_EQ(added->text(), RepairSession::kMixOpening);
        EXPECT_EQ(bool(opened), c.opens) << opened.text().toStdString();
        EXPECT_FALSE(state.document().loadingAudio());
        ASSERT_TRUE(apptest::settle(state));
        EXPECT_FALSE(state.document().loadingAudio());
    }
}
