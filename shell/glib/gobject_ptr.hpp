// Owning handles for the GLib, GTK and WebKit objects the shell keeps.
#pragma once

#include <glib-object.h>

#include "common/unique_handle.hpp"

namespace shell::glib {

template <class T>
using GObjectPtr = common::UniqueHandle<T, g_object_unref>;
using GErrorPtr = common::UniqueHandle<GError, g_error_free>;
using GCharPtr = common::UniqueHandle<char, g_free>;
using GBytesPtr = common::UniqueHandle<GBytes, g_bytes_unref>;

// Takes a new reference: for objects handed to us with "transfer none".
template <class T>
GObjectPtr<T> retain(T* object) {
  if (object != nullptr)
    g_object_ref(object);
  return GObjectPtr<T>(object);
}

}  // namespace shell::glib
