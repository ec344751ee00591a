#pragma once
// The engine process control: command lines, result folders, process clean-up,
// the single-process runner and the runner choice.
#include "core/drovana/cleanup.h"
#include "core/drovana/com_runner.h"
#include "core/drovana/commands.h"
#include "core/drovana/completion.h"
#include "core/drovana/engine_runner.h"
#include "core/drovana/result_folders.h"
