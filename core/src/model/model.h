// The whole workspace data model in one include.
#pragma once

#include "model/auth.h"
#include "model/body.h"
#include "model/example.h"
#include "model/item.h"
#include "model/key_value.h"
#include "model/project.h"
#include "model/request.h"
#include "model/scripts.h"
#include "model/tls_keys.h"
#include "model/uuid.h"
#include "model/variable.h"
