#!/bin/sh
# Stands in for FFmpeg inside the test program that carries an embedded copy.
echo "embedded stand-in $*"
