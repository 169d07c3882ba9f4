// The service tool's exit codes, as its help and its man page list them: every command, the bench
// commands in their own files too, ends with one of these, so that a script can tell a failed
// operation from a missing instrument or a broken link.
#pragma once

enum tServiceExit { ExitDone = 0, ExitFailed = 1, ExitUsage = 2, ExitNoInstrument = 3, ExitLinkBroke = 4 };
