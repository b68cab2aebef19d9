// QUORVANE_SANITIZED is 1 in a build with AddressSanitizer or ThreadSanitizer (gcc or clang):
// tests that limit the address space or fork skip there, as the sanitizers' shadow memory and
// threads do not survive either.
#ifndef QUORVANE_TESTS_SANITIZED_H
#define QUORVANE_TESTS_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

// QUORVANE_THREAD_SANITIZED: ThreadSanitizer, which does not support starting threads in the
// child of a multi-threaded process.
#if defined(__SANITIZE_THREAD__)
#define QUORVANE_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANE_THREAD_SANITIZED 1
#endif
#endif

#endif
