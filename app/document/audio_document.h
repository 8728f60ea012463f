#pragma once

#include "base/audio_busy_state.h"
#include "base/engine_values.h"
#include "base/track_metadata.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

class BusyGate;

// The loaded audio as every view and feature shares it: what the engine took in (its format),
// where it came from and the tags it carries, the overview the waveform draws, the revision that
// every change of the audio moves on, and the one busy gate every audio operation passes. The
// features that open and edit the audio write it; views and the other features read it and
// follow its signals (one each, sent on every assignment). GUI thread only.
class AudioDocument : public QObject {
    Q_OBJECT

  public:
    explicit AudioDocument(QObject* parent = nullptr);
    ~AudioDocument() override;

    const std::optional<AudioInfo>& audio() const { return audio_; }
    const std::optional<QString>& sourceURL() const { return sourceURL_; }
    const std::optional<WaveformPeaks>& waveform() const { return waveform_; }
    // Moves on with every change of the audio: results computed on an older revision are stale.
    int64_t waveformRevision() const { return waveformRevision_; }
    // The tags the source carried, as the track-info editor and the export show them.
    const TrackMetadata& trackMetadata() const { return trackMetadata_; }
    // Whether the Track Info sheet, where the tags are edited, is shown.
    bool showMetadataEditor() const { return showMetadataEditor_; }
    // True from the moment a file or project is chosen until its audio is shown or its open
    // failed (a newer open takes over the flag).
    bool loadingAudio() const { return loadingAudio_; }

    // The one gate of audio operations; `audioBusy` is what it shows.
    BusyGate& busyGate() const { return *busyGate_; }
    const AudioBusyState& audioBusy() const;

    void setAudio(std::optional<AudioInfo> value);
    void setSourceURL(std::optional<QString> value);
    void setWaveform(std::optional<WaveformPeaks> value);
    void setWaveformRevision(int64_t value);
    void setTrackMetadata(TrackMetadata value);
    void setShowMetadataEditor(bool value);
    void setLoadingAudio(bool value);

  signals:
    void audioChanged();
    void sourceURLChanged();
    void waveformChanged();
    void waveformRevisionChanged();
    void trackMetadataChanged();
    void showMetadataEditorChanged();
    void loadingAudioChanged();
    void audioBusyChanged();

  private:
    std::optional<AudioInfo> audio_;
    std::optional<QString> sourceURL_;
    std::optional<WaveformPeaks> waveform_;
    int64_t waveformRevision_ = 0;
    TrackMetadata trackMetadata_;
    bool showMetadataEditor_ = false;
    bool loadingAudio_ = false;
    BusyGate* busyGate_ = nullptr; // child
};

} // namespace morrowdale
