#!/usr/bin/env bash
# Draws the tool's icons with ImageMagick's primitives. The pictures are this project's own;
# the PNG files beside this script are its output and are what the build uses, so the build
# does not need ImageMagick. Run it again after changing a picture here.
set -euo pipefail
cd "$(dirname "$0")"
mk() { mkdir -p "$(dirname "$1")"; }

draw() { # draw FILE SIZE DRAW-ARGS...
    local file=$1 size=$2
    shift 2
    mk "$file"
    convert -size "${size}x${size}" xc:none "$@" -strip "PNG32:$file"
}

# A USB flash drive: body and plug.
flash_drive() { # FILE SIZE
    local s=$2
    draw "$1" "$s" -fill '#3b6ea8' -draw "roundrectangle $((s*20/64)),$((s*22/64)) $((s*44/64)),$((s*60/64)) $((s*5/64)),$((s*5/64))" \
        -fill '#c0c6cc' -draw "rectangle $((s*24/64)),$((s*4/64)) $((s*40/64)),$((s*22/64))" \
        -fill '#3b6ea8' -draw "rectangle $((s*28/64)),$((s*9/64)) $((s*30/64)),$((s*13/64)) rectangle $((s*34/64)),$((s*9/64)) $((s*36/64)),$((s*13/64))"
}
flash_drive icon/icon_src/flash-drive.png 32
flash_drive icon_src/flash_drive.png 64
convert icon_src/flash_drive.png -define icon:auto-resize=64,32,16 icon_src/flash_drive.ico
rm icon_src/flash_drive.png

draw icon_src/search32.png 32 -fill none -stroke '#2d5f9a' -strokewidth 3 -draw 'circle 13,13 13,4' \
    -strokewidth 4 -draw 'line 20,20 28,28'
draw icon_src/folder24.png 24 -fill '#e0a82e' -draw 'roundrectangle 2,4 11,9 1,1' \
    -fill '#f2c14e' -draw 'roundrectangle 2,7 22,20 2,2'
draw icon_src/up-arrow64.png 64 -fill '#06B025' -draw 'polygon 32,4 60,34 44,34 44,60 20,60 20,34 4,34'
draw icon_src/down-chevron32.png 32 -fill none -stroke '#555555' -strokewidth 4 -draw 'polyline 6,11 16,21 26,11'
draw icon_src/up-chevron32.png 32 -fill none -stroke '#555555' -strokewidth 4 -draw 'polyline 6,21 16,11 26,21'
# A floppy disk: body, shutter and label.
draw icon_src/save32.png 32 -fill '#2d5f9a' -draw 'polygon 3,3 25,3 29,7 29,29 3,29' \
    -fill '#c0c6cc' -draw 'rectangle 9,3 22,11' -fill '#2d5f9a' -draw 'rectangle 18,5 20,9' \
    -fill white -draw 'rectangle 7,17 25,27'

# File kinds: a sheet with a coloured band and a letter.
sheet() { # FILE COLOUR LETTERS
    draw "$1" 32 -fill white -stroke '#7a7a7a' -strokewidth 1 -draw 'polygon 6,2 20,2 26,8 26,30 6,30' \
        -stroke none -fill "$2" -draw 'rectangle 7,16 25,27' \
        -fill white -font DejaVu-Sans-Bold -pointsize 8 -gravity center -annotate +0+5 "$3"
}
sheet icon_src/configure_file32.png '#6a5acd' CFG
sheet icon_src/binary_file32.png '#2d5f9a' BIN
sheet icon_src/GDbinary_file32.png '#c9a227' GD
sheet icon_src/iso_file32.png '#8b4513' ISO
sheet icon_src/led_file32.png '#d9534f' LED
draw icon_src/preload_file32.png 32 -fill '#e0a82e' -draw 'roundrectangle 2,6 14,11 1,1' \
    -fill '#f2c14e' -draw 'roundrectangle 2,9 30,27 2,2' -fill white -draw 'polygon 16,12 22,18 18,18 18,24 14,24 14,18 10,18'

draw icon/icon_src/info32.png 32 -fill '#2d5f9a' -draw 'circle 16,16 16,2' \
    -fill white -draw 'circle 16,9 16,7' -draw 'rectangle 14,13 18,25'
padlock() { # FILE OPEN
    local shackle='arc 20,6 44,34 180,360'
    [ "$2" = open ] && shackle='arc 30,2 54,30 180,360'
    draw "$1" 64 -fill none -stroke '#666666' -strokewidth 6 -draw "$shackle" \
        -stroke none -fill '#e0a82e' -draw 'roundrectangle 12,28 52,60 5,5' -fill '#7a5a10' -draw 'circle 32,42 32,38'
}
padlock icon/icon_src/locked_64.png closed
padlock icon/icon_src/unlocked_64.png open
draw icon/icon_src/key64.png 64 -fill '#e0a82e' -draw 'circle 18,32 18,18' -draw 'rectangle 28,28 60,36' \
    -draw 'rectangle 48,36 54,46' -fill none -draw 'rectangle 0,0 0,0' -fill white -draw 'circle 14,32 14,28'
# The built-in logo: the maker's name on a band, 70 pixels high.
mk icon/icon_src/Oskavel70.png
convert -size 180x70 xc:none -fill '#2d5f9a' -draw 'roundrectangle 4,18 176,56 8,8' \
    -fill white -font DejaVu-Sans-Bold -pointsize 22 -gravity center -annotate +0+2 'Oskavel' \
    -strip PNG32:icon/icon_src/Oskavel70.png

# Branch lines of the status tree, 16 x 16 cells.
tree() { draw "QTreeView/icon_src/treeview/$1" 16 -stroke '#a0a0a0' -strokewidth 1 "${@:2}"; }
tree border-line.png -draw 'line 7,0 7,15'
tree border-more.png -draw 'line 7,0 7,15' -draw 'line 7,8 15,8'
tree border-end.png -draw 'line 7,0 7,8' -draw 'line 7,8 15,8'
box='rectangle 3,4 11,12'
tree border-expand.png -draw 'line 7,0 7,4' -fill white -draw "$box" -draw 'line 5,8 9,8'
tree border-expand-more.png -draw 'line 7,0 7,15' -fill white -draw "$box" -draw 'line 5,8 9,8'
tree border-collapse.png -draw 'line 7,0 7,4' -fill white -draw "$box" -draw 'line 5,8 9,8' -draw 'line 7,6 7,10'
tree border-collapse-more.png -draw 'line 7,0 7,15' -fill white -draw "$box" -draw 'line 5,8 9,8' -draw 'line 7,6 7,10'

# Message box icons, 48 x 48.
draw qmsgbox/image/Fail_icon.png 48 -fill '#d9302c' -draw 'circle 24,24 24,3' \
    -stroke white -strokewidth 6 -draw 'line 15,15 33,33' -draw 'line 33,15 15,33'
draw qmsgbox/image/Success_icon.png 48 -fill '#06B025' -draw 'circle 24,24 24,3' \
    -fill none -stroke white -strokewidth 6 -draw 'polyline 13,25 21,33 35,16'
draw qmsgbox/image/Warning_icon.png 48 -fill '#f0ad1e' -draw 'polygon 24,3 46,44 2,44' \
    -fill white -draw 'rectangle 21,16 27,32' -draw 'circle 24,38 24,35'
