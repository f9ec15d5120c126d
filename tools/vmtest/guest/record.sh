# --record inside the guest: the real kernel's answers to a list and an info, kept as a trace
# the runner copies out for the replay tests.
. /scenarios/common.sh
wait_for 120 count_bridges 2 || fail "the bridges did not appear: $(ls /sys/block)"
sleep 2
# A fresh chip gets a random track id on first sight: give it one before recording, so that the
# recorded session is one a replay can repeat.
run_kvlmp first list
run_kvlmp rec --record /tmp/trace.json list
say TRACE_BYTES "$(wc -c </tmp/trace.json)"
gzip -c /tmp/trace.json | base64 | sed 's/^/VMTEST TRACE /'
run_kvlmp replay --replay /tmp/trace.json list
