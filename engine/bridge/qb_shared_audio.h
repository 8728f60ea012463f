#pragma once

#include "model/shared_audio_view.h"

// The audio as the player reads it without a copy of its own (QBHost::sharedAudio): every change
// of the audio closes it while it runs, and a reader told it is closed plays silence.
using QBSharedAudioView = quillbarrow::SharedAudioView;
