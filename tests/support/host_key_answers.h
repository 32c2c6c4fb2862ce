// A stand-in for the user answering the switch host-key question: counts the
// questions, keeps the last one and gives a fixed answer.
#pragma once

#include <string>

#include "core/hosts.h"

namespace qvtest {

struct HostKeyQuestions {
    int times = 0;
    std::string host, type, fingerprint;
};

inline core::hosts::ConfirmHostKey answering(HostKeyQuestions& asked, bool accept) {
    return [&asked, accept](const std::string& h, const std::string& t, const std::string& f) {
        ++asked.times;
        asked.host = h;
        asked.type = t;
        asked.fingerprint = f;
        return accept;
    };
}

}  // namespace qvtest
