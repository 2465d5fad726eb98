#!/usr/bin/env bash
# The reference GraphQL parser from npm, pinned, into the folder given, once.
exec "$(dirname "$0")/../support/npm-install.sh" "${1:?usage: install.sh <folder>}" graphql@16.15.0
