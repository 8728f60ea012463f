#pragma once
// Waiting for events rather than for the clock: delivering what is queued up to a marker, and
// letting time pass on the application's own timers where passing time is what a test means.
#include "support/app_test_support.h"

#include <chrono>
#include <functional>

namespace apptest {

// Delivers every event posted so far and those their handlers post in turn (queued signals,
// zero-length single shots, layouts, repaints, deferred deletes), with no clock involved: a
// marker event posted behind them shows the queue has passed them. Stops when a round delivers
// nothing but its marker (or after a bounded number of rounds, when a running timer keeps
// posting). What a worker thread or a running timer will deliver later needs `waitUntil`.
// Returns whether the queue fell quiet.
bool drainEvents();

// Lets `span` pass on the application's own clock, its timers: returns once a precise
// single-shot timer of that length has fired, after running `atExpiry` in that timer's slot.
// Timers fire in the order they fall due, so every application timer due before the marker has
// fired by then and none due after it has when `atExpiry` looks, however loaded the machine.
void waitForTimer(std::chrono::milliseconds span, const std::function<void()>& atExpiry = {});

} // namespace apptest
