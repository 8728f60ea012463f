#pragma once

// Lets the fix tests load audio into a QBHost without a decoder and read back what the bridge
// keeps private: the channels, the revision and the frames covered by the peak cache.

#include "bridge/qb_host.h"

struct FixesTestAccess {
    static void load(QBHost& host, quillbarrow::PlanarChannels channels, uint32_t rate) {
        quillbarrow::ExclusiveGuard guard(host.lock_);
        host.graph_.channels = std::move(channels);
        host.graph_.sampleRate = rate;
        ++host.graph_.revision;
        host.peakCache_.rebuild(host.graph_);
    }
    static quillbarrow::PlanarChannels channels(QBHost& host) {
        quillbarrow::SharedGuard guard(host.lock_);
        return host.graph_.channels;
    }
    static int64_t revision(QBHost& host) {
        quillbarrow::SharedGuard guard(host.lock_);
        return host.graph_.revision;
    }
    static uint64_t peakFrames(QBHost& host) {
        quillbarrow::SharedGuard guard(host.lock_);
        return host.peakCache_.totalFrames();
    }
};
