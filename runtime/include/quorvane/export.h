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

/* A member of an exported class that stays inside the library (ELF builds; a Windows DLL exports
   every member of an exported class). */
#if defined(__GNUC__) && !defined(_WIN32)
#define QUORVANE_LOCAL __attribute__((visibility("hidden")))
#else
#define QUORVANE_LOCAL
#endif

#endif
