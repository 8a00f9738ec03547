# shellcheck shell=bash
# Reads the tables kept in scripts/ (requirements, architectures, releases):
# tab-separated text, a header row of column names, then a row each, with "-"
# in a cell that holds nothing; a line that starts with # is a comment.
# Sourced by the scripts that read them; awk does the reading.

# table FILE [COLUMN=VALUE] COLUMN...: the named columns of each row, in the
# table's order, tab-separated; with COLUMN=VALUE first, only the rows whose
# cell in that column is VALUE. Fails on a column the table does not have.
table() {
    local file=$1 key=
    shift
    if [[ ${1:-} == *=* ]]; then
        key=$1
        shift
    fi
    awk -F '\t' -v key="$key" -v wanted="$(IFS=$'\t'; echo "$*")" '
        /^#/ || /^$/ { next }
        !header++ {
            for (i = 1; i <= NF; i++)
                column[$i] = i
            count = split(wanted, names, "\t")
            if (key != "") {
                key_name = substr(key, 1, index(key, "=") - 1)
                key_value = substr(key, index(key, "=") + 1)
                names[count + 1] = key_name
            }
            for (i in names)
                if (!(names[i] in column)) {
                    print FILENAME ": no column \"" names[i] "\"" >"/dev/stderr"
                    failed = 1
                    exit
                }
            next
        }
        key != "" && $column[key_name] != key_value { next }
        {
            line = $column[names[1]]
            for (i = 2; i <= count; i++)
                line = line "\t" $column[names[i]]
            print line
        }
        END { exit failed }' "$file"
}
