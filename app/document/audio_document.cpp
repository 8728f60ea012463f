/*
 * Stores the audio state the rest of the program shares, through setters that a macro builds from
 * a member and its change signal. The busy state is not stored here: it is read from the gate,
 * whose own change signal is passed on as audioBusyChanged, so the two cannot disagree.
 */
#include "document/audio_document.h"

#include "base/published_setter.h"
#include "host/busy_gate.h"

#include <utility>

namespace morrowdale {

// The gate is made with this object as parent before the body connects to it, and QObject's
// destructor deletes it.
AudioDocument::AudioDocument(QObject* parent) : QObject(parent), busyGate_(new BusyGate(this)) {
    connect(busyGate_, &BusyGate::stateChanged, this, &AudioDocument::audioBusyChanged);
}

AudioDocument::~AudioDocument() = default;

const AudioBusyState& AudioDocument::audioBusy() const {
    return busyGate_->state();
}

MORROWDALE_PUBLISHED_SETTER(AudioDocument, setAudio, audio_, audioChanged)
MORROWDALE_PUBLISHED_SETTER(AudioDocument, setSourceURL, sourceURL_, sourceURLChanged)
MORROWDALE_PUBLISHED_SETTER(AudioDocument, setWaveform, waveform_, waveformChanged)
MORROWDALE_PUBLISHED_SETTER(AudioDocument, setWaveformRevision, waveformRevision_,
                            waveformRevisionChanged)
MORROWDALE_PUBLISHED_SETTER(AudioDocument, setTrackMetadata, trackMetadata_, trackMetadataChanged)
MORROWDALE_PUBLISHED_SETTER(AudioDocument, setShowMetadataEditor, showMetadataEditor_,
                            showMetadataEditorChanged)
MORROWDALE_PUBLISHED_SETTER(AudioDocument, setLoadingAudio, loadingAudio_, loadingAudioChanged)

} // namespace morrowdale
