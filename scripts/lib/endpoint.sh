# shellcheck shell=bash
# Starts the local sign-up endpoint (tools/) for the scripts that run one (sourced).

# start_endpoint PROGRAM PORT CERTS LOG: starts PROGRAM, the endpoint's executable, in the
# background on 127.0.0.1:PORT with the server certificate and key of the folder CERTS (made by
# scripts/certs.sh), its lines going to LOG, and returns once its first line says that it listens.
# Its process id is left in $endpoint, for the caller to end it, from the moment it starts. Fails,
# with what it wrote, when it ends first (its port already taken) or has not listened within 30 s.
start_endpoint() {
    local program=$1 port=$2 certs=$3 log=$4 tries=300
    "$program" --port "$port" --cert "$certs/server.pem" --key "$certs/server.key" >"$log" 2>&1 &
    endpoint=$!
    until grep -q '^Listening' "$log"; do
        tries=$((tries - 1))
        if [ "$tries" -eq 0 ] || ! kill -0 "$endpoint" 2>/dev/null; then
            echo "the local sign-up endpoint did not start on port $port:" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.1
    done
}
