#!/bin/sh
# Copies a directory into a dated archive: a sample for the preview pane.
set -eu
src=${1:?usage: backup.sh DIR}
dest=${BACKUP_DIR:-$HOME/backups}
mkdir -p "$dest"
stamp=$(date +%Y-%m-%d)
tar -czf "$dest/$(basename "$src")-$stamp.tar.gz" -C "$(dirname "$src")" "$(basename "$src")"
echo "saved $dest/$(basename "$src")-$stamp.tar.gz"
