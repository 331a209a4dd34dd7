// How an operation answers later: a picker, once its dialog has closed,
// hands its result to the answer it was given, from whichever thread ends
// the dialog. Nothing waits for it meanwhile.
#pragma once

#include <functional>

#include "common/error.hpp"

namespace shell {

// Called once, with the result.
template <class T>
using Answer = std::move_only_function<void(common::Result<T>)>;

}  // namespace shell
