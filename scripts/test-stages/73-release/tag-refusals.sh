# shellcheck shell=bash disable=SC2034,SC2154 # a part of stage 73: its variables are the stage's
# Stage 73's refusals of release.sh --release, tried in a scratch clone of
# this commit (each stops before building anything).

clone_untagged() {
    git clone -q "$KESTRIN_ROOT" "$clone" && git -C "$clone" config user.name stage-73 &&
        git -C "$clone" config user.email stage-73@example.invalid &&
        git -C "$clone" tag --points-at HEAD | xargs -r git -C "$clone" tag -d
}
# Runs release.sh --release in the clone with the key and our certificate;
# NAME.log holds what it said, NAME-tmp its TMPDIR.
release_in_clone() { # NAME [env assignments...]
    local name="$1"
    shift
    mkdir -p "$work/$name-tmp" &&
        (cd "$clone" && env TMPDIR="$work/$name-tmp" KESTRIN_RC4_KEY_FILE="$work/release-key" \
            KESTRIN_SIGN_CERT="$certs/ours.pem" KESTRIN_SIGN_KEY="$certs/ours.key" \
            KESTRIN_SIGN_CA="$certs/ours-root.pem" "$@" scripts/release.sh --release) >"$work/$name.log" 2>&1
}
# "case|the clone's tags at HEAD, and edit: a tracked file changed|what the one line says (ERE)"
refusal_cases=(
    "an untagged commit||tagged v$version, the project's version, and HEAD \([0-9a-f]+\) has no tag: see"
    "the tags of other versions|v0.9.0 v$major.$minor.$((patch + 1))|tagged v$version, the project's version, and HEAD \([0-9a-f]+\) is tagged v0.9.0 v$major.$minor.$((patch + 1)): see"
    "the right tag and a changed tracked file|v$version edit|tracked files differ from the tagged commit v$version"
    "the right tag and no certificate|v$version|a release signs its Windows files"
)
# The clone at its commit again, with none of the tags made here.
clone_reset() {
    git -C "$clone" checkout -q -- . && git -C "$clone" tag | xargs -r git -C "$clone" tag -d >/dev/null
}
refusal_case() { # N SETUP EXPECT
    local word
    clone_reset || return 1
    for word in $2; do
        if [ "$word" = edit ]; then
            echo >>"$clone/README.md"
        else
            git -C "$clone" tag -a "$word" -m "$word" || return 1
        fi
    done
    if [ "$3" = "a release signs its Windows files" ]; then
        release_in_clone "refusal-$1" KESTRIN_SIGN_CERT= KESTRIN_SIGN_KEY= KESTRIN_SIGN_CA= &&
            { echo "the release did not refuse"; return 1; }
    else
        release_in_clone "refusal-$1" && { echo "the release did not refuse"; return 1; }
    fi
    cat "$work/refusal-$1.log" && [ "$(wc -l <"$work/refusal-$1.log")" -eq 1 ] &&
        grep -E -e "$3" "$work/refusal-$1.log" && [ ! -e "$clone/build-release" ] && [ ! -e "$dist" ] &&
        [ -z "$(ls -A "$work/refusal-$1-tmp")" ]
}
# The CHANGELOG's top release must be the tagged version: a commit of the
# clone that names another, tagged v$version, is refused; the commit goes again.
changelog_must_follow_the_tag() {
    clone_reset && sed -i "0,/^## \[$version\] - /s//## [0.0.1] - /" "$clone/CHANGELOG.md" &&
        git -C "$clone" commit -qam "a changelog that names another release" &&
        git -C "$clone" tag -a "v$version" -m "v$version" || return 1
    release_in_clone changelog && { echo "the release did not refuse"; return 1; }
    git -C "$clone" tag -d "v$version" >/dev/null && git -C "$clone" reset -q --hard HEAD~1 || return 1
    cat "$work/changelog.log" && [ "$(wc -l <"$work/changelog.log")" -eq 1 ] &&
        grep -F "the top released version of CHANGELOG.md is 0.0.1, the tag v$version" "$work/changelog.log"
}
