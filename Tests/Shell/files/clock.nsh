@echo -off
# date: shown, set with two- and four-digit years, and refused.
date
date -sfo
date -sfo | parse Date 3
date 8/4/97
date
date 8/4/98
date
date 0000008/000004/000097
date
date 12/24/2026
date
date 8/4
date 8-4-2017
date 8//2017
date 2/30/2026
date 257/1/2026
date 1/1/2026 x
echo date %lasterror%

# time: shown with its zone, set, and refused.
time
time 9:51
time
time 9:51:30
time
time 23:59:
time
time 9
time 9:51:30:10
time 25:00
time 256:00
time -tz 480
time
time -tz -300
time
time -tz 1441
time -tz abc
time -tz zz
time -tz -zz
time -tz _LOC
time
time -d 2
time -d 1
time -d
time -d 3 -tz 0
time -d
echo time %lasterror%

# timezone: the zone shown, set from the table, listed.
timezone
timezone -f
timezone -s -7:00
timezone
time
timezone -s 5:45
timezone -f
timezone -s 5:15
timezone -s +8:00
timezone -s
timezone -s 1:00 -l
time -tz -15
timezone
timezone -f
timezone -s _local
timezone
timezone -f
timezone -l
timezone x
