// Named-thread registry: threads that subsystems start under a name, joined by main at the end.
// Any thread may register; only main waits. The registry lock is held while linking or unlinking a
// node, never during a join.
#pragma once

#include <pthread.h>

#include <string>

struct ThreadEntry;

// Starts a thread and registers it under `name`, which is not copied and must outlive the thread.
// The new thread carries the name in the operating system as well (Kel_PthreadMng_SetName).
// attr may be null. A thread created detached is never joined: its node goes when it ends.
// A registered joinable thread must not detach itself.
// Returns 0 with the id stored through `tid`, or -1.
int Kel_PthreadMng_Create(const char* name, pthread_t* tid, const pthread_attr_t* attr, void* (*entry)(void*),
                          void* arg);

// Names the calling thread in the operating system (top -H, a debugger, /proc/.../comm) with the first
// 15 characters of `name`, all the kernel keeps. For threads that are not registered.
void Kel_PthreadMng_SetName(const char* name);

// Joins the registered threads in registration order until the registry is empty; returns 0.
int Kel_PthreadMng_Wait();

// Removes the first node with `tid`, logs "Thread %s return" and frees it; 0, or -1 when none has it.
int Kel_PthreadMng_Del(pthread_t tid);

// Number of registered threads (for tests and diagnostics).
int Kel_PthreadMng_Count();
// The names of the registered threads, in registration order, each followed by a new line.
std::string Kel_PthreadMng_Names();
