# Built again, by hand or after a fill that was killed, a job holds what one build gives it, and still the files that
# its owner gave it through the service: before its first build, after it, and while a fill was held.
. "$FAULTS/common.sh"
make_tree own
mkdir own/bin
printf '#!/bin/sh\n' | tee own/bin/sh >own/usr/share/script
# Files that the image lacks, to be given, in a folder that it holds.
touch own/usr/share/{after,held}
chmod +x own/bin/sh own/usr/share/script
load_tree own

# The job's files, one a line, as often as it holds each.
contents() { sql "SELECT dentryid FROM job_contents WHERE jobid = $job ORDER BY dentryid"; }
build_again() { build-job -j "$job" -t 1 -o 1 -m b; }

# give FILE
# As a client of the service would, from its description.
give() {
  /usr/bin/python3 - "$QMROOT/opt/Dizedared/share/Vux.wsdl" "$(qmconf --early qmrepod.endpoint)" "$job" "$1" <<'PY'
import sys, zeep
client = zeep.Client(sys.argv[1])
client.transport.session.trust_env = False
service = client.create_service('{urn:dizedared:service}Vux', 'http://' + sys.argv[2])
service.addFileToJob(hmac='qmadmin/users', jobID=sys.argv[3], fileID=sys.argv[4], sequence=1)
PY
}

# The first build waits for the owner's file.
wrap sbin/build-job 'until [ -e "$QMROOT/given" ]; do sleep 0.01; done; exec "$real" "$@"'
job=$(queue "$(recipe blueprintPathname:/usr/share/script addPathname:/etc)")
give "$kernel"
touch given
await "$job"
unwrap_all
one=$(contents)
grep -qx "$kernel" <<<"$one"

# with FILE
# What the job holds once the file is given as well.
with() { sort -n <<<"$one"$'\n'"$1"; }
file_at() { sql "SELECT FileId FROM dentries WHERE pathname = '$1'"; }
after=$(file_at /usr/share/after)
held=$(file_at /usr/share/held)

give "$after"
one=$(with "$after")
build_again
[[ $(contents) == "$one" ]]

# Killed while its contentload waits for storegetreqlist, the fill has stored a part of a build.
wrap libexec/storegetreqlist 'echo $parent >"$QMROOT/contentload"; kill -STOP $PPID; exec "$real" "$@"'
build_again &
builder=$!
contentload=$(await_pid contentload)
give "$held"
one=$(with "$held")
kill -9 "$(parent_of "$contentload")"
if wait $builder; then false; fi
unwrap_all
[[ $(contents) != "$one" ]]
build_again
[[ $(contents) == "$one" ]]
