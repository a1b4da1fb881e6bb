// panel-host corpus-merge: --corpus folders made into one that is as small
// as it can be and reaches all they reach together.
#ifndef CORPUS_MERGE_COMMAND_H
#define CORPUS_MERGE_COMMAND_H

#include "corpus_merge.h"

#include <CLI/CLI.hpp>

CLI::App* addCorpusMergeCommand(CLI::App& app, CorpusMergeOptions& options);
// 0 when merged with equal reach, 1 when OUT reaches less, 2 for bad input,
// 3 when the library cannot be loaded, 7 when it shows no panel.
int corpusMerge(const CorpusMergeOptions& options);

#endif
