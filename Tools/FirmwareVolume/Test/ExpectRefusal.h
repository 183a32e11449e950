// The tests' check of a refusal: the request throws fvwriter::Error and its
// message says why.
#pragma once

#include "FvWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

inline void ExpectRefused(const std::function<void()> &Request, const std::string &Reason) {
  try {
    Request();
    ADD_FAILURE() << "accepted: " << Reason;
  } catch (const fvwriter::Error &E) {
    EXPECT_NE(std::string::npos, std::string(E.what()).find(Reason)) << E.what();
  }
}
