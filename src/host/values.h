// The host value model in one include: texts, times, identifiers, every
// value kind and holder, data type numbers and object type names.
#pragma once

#include "host/char_string.h"
#include "host/data_types.h"
#include "host/hmi_object_type.h"
#include "host/kerrit_time.h"
#include "host/lang_text.h"
#include "host/osmar_identifier.h"
#include "host/uuid.h"
#include "host/value_any.h"
#include "host/value_dyn.h"
#include "host/value_ids.h"
#include "host/value_mapping.h"
#include "host/value_numbers.h"
#include "host/value_rec.h"
#include "host/value_text.h"
#include "host/value_time.h"
#include "host/variable.h"
