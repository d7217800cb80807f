#!/bin/sh
# Seeds for the print-order reader: the writer's form of four jobs (two
# standard, two index in one group) and the form with blanks around "=" and
# angle brackets on every source line.
set -e
dir=$1
printf '[HDR]\r\nGEN REV=01.10\r\nGEN CRT="Vexarinth" -01.10\r\n\r\n[JOB]\r\nPRT PID=001\r\nPRT TYP=STD\r\nPRT QTY=002\r\nIMG FMT=EXIF2 -J\r\n<IMG SRC = "../DCIM/100MEDIA/VEXI0001.JPG">\r\n\r\n[JOB]\r\nPRT PID=002\r\nPRT TYP=IDX\r\nPRT QTY=001\r\nIMG FMT=EXIF2 -J\r\nIMG SRC = "../DCIM/100MEDIA/VEXI0002.JPG"\r\nIMG SRC = "../DCIM/100MEDIA/VEXI0003.JPG"\r\n\r\n[JOB]\r\nPRT PID=003\r\nPRT TYP=STD\r\nPRT QTY=010\r\nIMG FMT=EXIF2 -J\r\n<IMG SRC = "../DCIM/100MEDIA/VEXI0004.JPG">\r\n\r\n' > "$dir/writer.mrk"
printf '[HDR]\r\nGEN REV = 01.10\r\nGEN CRT = "other" -01.10\r\n\r\n[JOB]\r\nPRT PID = 001\r\nPRT TYP = IDX\r\nPRT QTY = 005\r\nIMG FMT = EXIF2 -J\r\n<IMG SRC = "../DCIM/100MEDIA/VEXI0002.JPG">\r\n' > "$dir/blanks.mrk"
