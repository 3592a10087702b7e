# Doxygen input filter for the public headers. The headers document their
# declarations in plain // comments; this presents those comments to Doxygen
# as documentation without changing any line number:
#   - the comment block that opens the file describes the file;
#   - a comment line documents the declaration that follows it;
#   - a comment after a member or enumerator ("int x;  // ...") documents it;
#   - "Thread safety:", "Lifetime:" and "Failure:" at the start of a comment
#     line begin a paragraph of their own, with the label in bold.
# Comments after a closing brace, a preprocessor line or a forward
# declaration, and lint directives, stay plain comments.

function documented(line) {
  sub(/\/\//, "///", line)
  if (match(line, /\/\/\/ (Thread safety|Lifetime|Failure):/)) {
    label = substr(line, RSTART + 4, RLENGTH - 4)
    line = substr(line, 1, RSTART - 1) "/// <p><b>" label "</b>" substr(line, RSTART + RLENGTH)
  }
  return line
}

BEGIN { inFileComment = 1 }

inFileComment && /^\/\// {
  # @file at the end of the first line, so that no line is added.
  print documented($0) (NR == 1 ? " @file" : "")
  next
}
{ inFileComment = 0 }

/^[ \t]*\/\/([^\/!]|$)/ {
  print documented($0)
  next
}

/[;,][ \t]*\/\/ / && !/^[ \t]*#/ && !/^[ \t]*}/ && !/^[ \t]*(class|struct)[ \t]+[A-Za-z_0-9]+;/ && !/\/\/ NOLINT/ {
  sub(/[ \t]*\/\/ /, "  ///< ")
  print
  next
}

{ print }
