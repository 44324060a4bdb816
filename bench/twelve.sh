#!/bin/sh
# The twelve toolchain commands of one zobal run, run bare: what zobal is
# measured against. Usage: twelve.sh DIR STEM (builds DIR/STEM.go).
set -e
d=$1 s=$2
GOOS=windows GOARCH=386 go env -w GOOS=windows
GOOS=windows GOARCH=386 go env -w GOARCH=386
GOOS=windows GOARCH=386 go build -o "$d/$s-windows-386.exe" "$d/$s.go"
GOOS=windows GOARCH=amd64 go env -w GOOS=windows
GOOS=windows GOARCH=amd64 go env -w GOARCH=amd64
GOOS=windows GOARCH=amd64 go build -o "$d/$s-windows-amd64.exe" "$d/$s.go"
GOOS=linux GOARCH=386 go env -w GOOS=linux
GOOS=linux GOARCH=386 go env -w GOARCH=386
GOOS=linux GOARCH=386 go build -o "$d/$s-linux-386" "$d/$s.go"
GOOS=linux GOARCH=amd64 go env -w GOOS=linux
GOOS=linux GOARCH=amd64 go env -w GOARCH=amd64
GOOS=linux GOARCH=amd64 go build -o "$d/$s-linux-amd64" "$d/$s.go"
