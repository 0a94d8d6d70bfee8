// The whole volume model in one include.
#pragma once

#include "orva/vfs/errors.h"
#include "orva/vfs/fileinfo.h"
#include "orva/vfs/fs.h"
#include "orva/vfs/location.h"
