# The README's upgrade while a build group waits: stop the daemons, install again, start them. Every job of the group
# is built, and once.
mkdir -p own/etc
echo hello >own/etc/motd
load_tree own
motd=$(recipe addPathname:/etc/motd)
group=$(qmsh add buildgroup --buildgroup=lab)
for i in 1 2 3 4 5 6 7 8; do
  member=$(qmsh add machine --machine="lab$i" --pxe_ether="52:54:00:00:01:0$i" --arch=x86_64 --cpu=x86_64)
  qmsh add machinetogroup --machineid="$member" --buildgroupid="$group" >/dev/null
done

logs=$QMROOT/opt/Dizedared/logs
# daemon_pid LOG
# The daemon that started last with that log: each of its lines begins with its process id.
daemon_pid() { grep ' starting as ' "$logs/$1" | tail -n 1 | cut -d ' ' -f 1; }

read -ra jobs_of_group <<<"$(qmsh build job --buildgroupid="$group" --recipeid="$motd")"
((${#jobs_of_group[@]} == 8))
last=${jobs_of_group[-1]}
# wait_for_line LOG TEXT
wait_for_line() { eventually grep -qF "$2" "$logs/$1"; }
# Once qmjobd has taken the whole group off the kernel's queue.
wait_for_line QMjobd.log "Queued job $last."
stopped=("$(daemon_pid QMjobd.log)" "$(daemon_pid QMrepod.log)" "$(daemon_pid QMmesgd.log)")
kill "${stopped[@]}"
for ((try = 0; try < 500; ++try)); do
  kill -0 "${stopped[@]}" 2>/dev/null || break
  sleep 0.01
done
! kill -0 "${stopped[@]}" 2>/dev/null
# Its last job still waited.
! grep -qF "Run job $last." "$logs/QMjobd.log"

timeout -s KILL 100 "$0/../../scripts/install"
qmjobd
qmrepod
trap 'kill $(daemon_pid QMjobd.log) $(daemon_pid QMrepod.log)' EXIT
for job in "${jobs_of_group[@]}"; do
  await "$job"
  [[ -s $jobs/$job/image.cgz ]]
  [[ $(sql "SELECT count(*) FROM actions WHERE object = $job AND type = 'job.build' AND desc = 'start'") == 1 ]]
done
