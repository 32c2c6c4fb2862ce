#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/process.h"

// What each platform's runner gives the shared one (process.cpp).
namespace core::proc {

// Spawns argv (argv[0] is not empty), reads its output until it ends or
// `limit` passes, and reaps it: fills `result`'s started, timed_out,
// exit_code, out and err. Fails only when the program could not be started,
// with the text the user reads. A set `cancel` ends the child early (result.cancelled).
Status run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                 RunResult& result, const std::atomic<bool>* cancel = nullptr);

}  // namespace core::proc
