# The job queue of an installation, as the programs name it.

# job_queue_key ROOT
# The key of the job queue of the installation below the resolved ROOT, as the programs derive it (paths::jobQueueKey).
job_queue_key() {
  local key=0xED73D43B byte
  for byte in $(printf %s "$1" | od -An -v -tu1); do key=$((((key ^ byte) * 16777619) & 0xFFFFFFFF)); done
  printf '0x%08x' "$key"
}
