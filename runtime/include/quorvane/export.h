/* Symbol visibility for the Quorvane library: everything is hidden unless marked QUORVANE_API. */
#ifndef QUORVANE_EXPORT_H
#define QUORVANE_EXPORT_H

#if defined(_WIN32) && defined(QUORVANE_SHARED)
#if defined(QUORVANE_BUILDING)
#define QUORVANE_API __declspec(dllexport)
#else
#define QUORVANE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUORVANE_API __attribute__((visibility("default")))
#else
#define QUORVANE_API
#endif

#endif
