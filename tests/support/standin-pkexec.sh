#!/bin/sh
# Stands in for pkexec in the test builds (the update shells of the e2e tier,
# the Debian installation's integration test): the tests run as root, so it
# only runs what it is given, with the environment it was given (apt reads a
# test's own package source through APT_CONFIG).
exec "$@"
