# Sourced by the run, try-out and test commands: the build settings they share.
# The compiler cache serves any clone of the repository and any of its build
# folders on this machine: paths are taken relative to the clone, and
# precompiled headers are cacheable.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
# QM_JOBS caps the build's and the tests' parallel jobs (all cores by default).
jobs=${QM_JOBS:-$(nproc)}
