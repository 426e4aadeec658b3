# Counts what a connect started, from `strace -f -qq -e trace=execve,clone,clone3,fork,vfork,access`
# output of bench_direct_tunnel --count: between its two access() marks, the programs run
# (successful execve), the processes started (clone, clone3, fork or vfork without CLONE_THREAD),
# and how many of those programs and processes were resolvconf's (it and what it started). Prints
# "programs processes resolvconf_programs resolvconf_processes".
#
# With -v whole=1 the whole trace counts (strace attached to a process for one connect and
# detached after it, as for the helper): no marks are looked for.
BEGIN { on = whole }
/nv-bench-mark\/connect-start/ { on = 1; next }
/nv-bench-mark\/connect-done/ { on = 0 }
!on { next }
/execve\("[^"]*\/resolvconf"/ { dnsRoot[$1] = 1 }
(/execve\(/ || /<\.\.\. execve resumed>/) && /= 0$/ { programs++; ran[++runs] = $1 }
/ (clone|clone3|vfork|fork)\(/ {
    thread[$1] = /CLONE_THREAD/
    if (!/unfinished/ && /= [0-9]+$/ && !thread[$1]) { started[++processes] = $NF; parent[$NF] = $1 }
    next
}
/<\.\.\. (clone|clone3|vfork|fork) resumed>/ && /= [0-9]+$/ && !thread[$1] {
    started[++processes] = $NF
    parent[$NF] = $1
}
END {
    for (i = 1; i <= runs; ++i) {
        for (pid = ran[i]; pid != ""; pid = parent[pid]) {
            if (pid in dnsRoot) { byDns++; break }
        }
    }
    for (i = 1; i <= processes; ++i) {
        for (pid = started[i]; pid != ""; pid = parent[pid]) {
            if (pid in dnsRoot) { forkedByDns++; break }
        }
    }
    print programs + 0, processes + 0, byDns + 0, forkedByDns + 0
}
