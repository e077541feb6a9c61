#!/usr/bin/env bash
# Installs every package the build, the tests and the benchmarks need (idempotent, quiet).
set -euo pipefail
packages=(
  cmake g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev libcli11-dev nlohmann-json3-dev
  libprotobuf-dev protobuf-compiler libflatbuffers-dev flatbuffers-compiler
  libconcurrentqueue-dev libzmq3-dev gnuplot-nox
  libjs-chart.js  # the charts the HTML report inlines
  chromium  # the report's test opens it in a real browser, headless
  nats-server libnats-dev
  rabbitmq-server librabbitmq-dev  # the bridge's AMQP transport and its tests' private broker
  mosquitto libmosquitto-dev  # the bridge's MQTT transport and its tests' private broker
  libssl-dev openssl  # the transports' TLS checks; the TLS tests make their certificates
  nftables iproute2 util-linux python3 faketime  # the multi-host test: partitions, namespaces, its checks, a skewed clock
  gdb  # the process tests print the stacks of a run that does not end
  # an independent reader of the histogram logs, for their test
  libhdrhistogram-java openjdk-17-jdk-headless
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
