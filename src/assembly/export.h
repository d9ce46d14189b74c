// Marks the plug-in's entry points: C linkage and visible outside the
// library, which is otherwise built with hidden visibility.
#pragma once

#if defined(_WIN32)
#define QF_EXPORT extern "C" __declspec(dllexport)
#else
#define QF_EXPORT extern "C" __attribute__((visibility("default")))
#endif
