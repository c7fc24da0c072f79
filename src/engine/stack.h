// The recipe's stack instructions, and what each keyword does to the job. docs/stack-instructions.md has the prose.
#pragma once

struct JobRun;

/// Carries out the recipe's instructions and then those of --postop. One that fails draws a warning. Throws
/// ToolFailure if the stack cannot be read.
void applyStackInstructions(JobRun& run);
