// Synchronisation as the rest of the application meets it: the cached rows of shared documents,
// the sync lock and handle, the engine and the background tasks.
//
// Lock order: the sync lock first, the store mutex inside it, and the store mutex never across a
// server call or while waiting for the sync lock.
#pragma once

#include "sync/cache.h"
#include "sync/engine.h"
#include "sync/handle.h"
#include "sync/runtime.h"
