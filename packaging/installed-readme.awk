# The README as a package installs it: only what the package holds.
#   awk -v drop='On Windows|For developers' -f installed-readme.awk README.md README.md
# (the file twice: the first pass collects the anchors of what is left out). Left out: the
# top-level sections ("## ") named in drop, and the lines from "<!-- source-tree -->" to
# "<!-- /source-tree -->". A line "<!-- installed: TEXT -->" becomes TEXT. Links to a heading
# that was left out become their plain text; "([text](#anchor))" goes altogether.

function anchor(heading) {
  heading = tolower(heading)
  sub(/^#+ +/, "", heading)
  gsub(/[^a-z0-9 _-]/, "", heading)
  gsub(/ /, "-", heading)
  return heading
}

# Whether this line is left out; keeps the section and block state up to date.
function left_out(line) {
  if (line == "<!-- source-tree -->") {
    in_block = 1
    return 1
  }
  if (line == "<!-- /source-tree -->") {
    in_block = 0
    return 1
  }
  if (line ~ /^## /) in_section = (("|" drop "|") ~ ("\\|" substr(line, 4) "\\|"))
  return in_block || in_section
}

BEGIN { pass = 0 }
FNR == 1 {
  pass++
  in_block = 0
  in_section = 0
}

pass == 1 {
  if (left_out($0) && $0 ~ /^#+ /) gone[anchor($0)] = 1
  next
}

{
  if (left_out($0)) next
  line = $0
  if (line ~ /^<!-- installed: .* -->$/) {
    sub(/^<!-- installed: /, "", line)
    sub(/ -->$/, "", line)
  }
  for (a in gone) {
    while (match(line, " \\(\\[[^]]*\\]\\(#" a "\\)\\)"))
      line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
    while (match(line, "\\[[^]]*\\]\\(#" a "\\)")) {
      text = substr(line, RSTART + 1)
      text = substr(text, 1, index(text, "]") - 1)
      line = substr(line, 1, RSTART - 1) text substr(line, RSTART + RLENGTH)
    }
  }
  print line
}
