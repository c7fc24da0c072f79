# The job queue of an installation, as the programs name it.
. "${BASH_SOURCE[0]%/*}/paths.sh"

# job_queue_key STAGE ROOT
# The key of the job queue of the installation below ROOT, by any spelling of it, as the programs derive it, from the
# judge that STAGE holds (judgeway).
job_queue_key() { judge_way "$1" queue "$2"; }
