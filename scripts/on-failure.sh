# Sourced first by every script: bash's strict mode, and one line on standard
# error for a command that fails and so ends the script (the script, the line,
# the command and its status), so that no script ends in silence. errtrace
# carries the trap into functions, command substitutions and subshells: a
# failure in one of those is named first, then the line that ran it. (For a
# pipeline, bash names its last command.)
set -eEuo pipefail
trap 'echo "$0: line $LINENO: $BASH_COMMAND: failed with status $?" >&2' ERR
