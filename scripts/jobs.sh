# Sourced by every script that builds: the number of parallel jobs is
# VUSK_JOBS when set, else the number of processors.
vusk_jobs() {
  echo "${VUSK_JOBS:-$(nproc 2>/dev/null || echo 2)}"
}
