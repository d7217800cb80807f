#!/bin/sh
# Seeds for the GPS fuzz target: a time-zone byte, then NMEA lines.
set -e
dir=$1
printf '\024$GPRMC,123519,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A\r\n$GPGSV,2,1,08,01,40,083,46*75\r\n$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n$GPVTG,054.7,T,,M,005.5,N,010.2,K*48\r\n' > "$dir/cycle"
printf '\000$GPRMC,200000,A,4800.0000,S,00000.0000,W,0,0,311211*00\n$GPRMC,,V,,,,,,,*00\n' > "$dir/edge"
