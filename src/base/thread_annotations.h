// Clang's thread-safety annotations: which mutex guards a member, which lock a function needs or
// takes. Clang checks them at compile time (-Wthread-safety, an error in the clang build of the
// tree); other compilers see nothing. Use them with base::Mutex (base/mutex.h): libstdc++'s
// std::mutex carries no annotations.
//
//   mutable base::Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;
//   void AddLocked() REQUIRES(mu_);
//
// A lambda that reads guarded state under a lock its caller holds (a condition variable's
// predicate) says so too: [this]() REQUIRES(mu_) { return done_; }.
#pragma once

#if defined(__clang__)
#define CORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVANE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), or an object that holds one for its lifetime.
#define CAPABILITY(x) CORVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CORVANE_THREAD_ANNOTATION(scoped_lockable)

// Data read and written only with the lock held; for a pointer, the data it points to.
#define GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order between two mutexes.
#define ACQUIRED_BEFORE(...) CORVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CORVANE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the lock (REQUIRES) or must not hold it (EXCLUDES: the function takes it).
#define REQUIRES(...) CORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) CORVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) CORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes or gives back the lock (without arguments: the object's own).
#define ACQUIRE(...) CORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) CORVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) CORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) CORVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The lock is held once the function returns (checked at run time, if at all, by the function).
#define ASSERT_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(lock_returned(x))

// Leaves a function out of the analysis: for code the analysis cannot follow, with a comment
// saying why the locking is right.
#define NO_THREAD_SAFETY_ANALYSIS CORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
