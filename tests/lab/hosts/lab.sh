#!/bin/sh
# The SSH switch lab: an OpenSSH server inside namespace qv9ssh, listening on
# 127.0.0.1 ports 22 and 2222, with host keys made for this run, and a user
# qv9sw whose login shell acts as a Cisco switch CLI. A second server on port
# 2200 speaks only what older switches do: the diffie-hellman-group14-sha1 key
# exchange, an ssh-rsa host key and keyboard-interactive login (through PAM).
#
#   lab.sh up DIR     build it all with its files in DIR
#   lab.sh down       remove the user and the namespace (and its sshd)
set -eu
. "$(dirname "$0")/../common.sh"

NS=qv9ssh
LAB_USER=qv9sw

down() {
  lab_clean qv9
  if id "$LAB_USER" >/dev/null 2>&1; then userdel "$LAB_USER" 2>/dev/null || true; fi
}

switch_script() {
  dir=$1
  cat <<SCRIPT
#!/bin/sh
# A Cisco-like CLI. Logs the commands it runs, never what is typed at a
# password prompt.
DIR='$dir'
SCRIPT
  cat <<'SCRIPT'
LOG="$DIR/switch.log"
echo login >> "$LOG"
printf '\nSW-LAB lab switch\n\n'
mode=user
prompt() { if [ "$mode" = priv ]; then printf 'SW-LAB#'; else printf 'SW-LAB>'; fi; }
table() {
  printf '          Mac Address Table\n'
  printf -- '-------------------------------------------\n\n'
  printf 'Vlan    Mac Address       Type        Ports\n'
  printf -- '----    -----------       --------    -----\n'
  # A switch that stops halfway without ending its answer.
  if [ -e "$DIR/stall" ]; then echo stall >> "$LOG"; sleep 60; fi
  printf ' All    0100.0ccc.cccc    STATIC      CPU\n'
  printf ' All    ffff.ffff.ffff    STATIC      CPU\n'
  printf '   1    0011.2233.4455    DYNAMIC     Gi1/0/1\n'
  printf '  10    00a1.22aa.bbcc    DYNAMIC     Gi1/0/5\n'
  printf '  20    AABB.CCDD.EEFF    STATIC      Po1\n'
  # A switch that goes away halfway through the table: its CLI ends ("exit")
  # or its connection is killed ("kill") after the rows so far reach the client.
  drop=$(cat "$DIR/drop" 2>/dev/null || true)
  if [ -n "$drop" ]; then
    echo "drop $drop" >> "$LOG"
    sleep 0.5
    if [ "$drop" = kill ]; then kill -9 "$PPID"; sleep 5; fi
    exit 0
  fi
  printf ' 100    0050.56c0.0001    DYNAMIC     Gi1/0/24\n'
  extra=$(cat "$DIR/extra_rows" 2>/dev/null || echo 0)
  i=0
  while [ "$i" -lt "$extra" ]; do
    printf ' 999    %04x.0000.%04x    DYNAMIC     Gi9/0/1\n' "$i" "$i"
    i=$((i + 1))
  done
  printf 'Total Mac Addresses for this criterion: %d\n' $((4 + extra))
}
# A switch that never stops talking: after the command named in the file
# "trickle" (show, enable), a byte every 0.2 s for as long as the file says so.
trickle() {
  [ "$(cat "$DIR/trickle" 2>/dev/null)" = "$1" ] || return 0
  echo "trickle $1" >> "$LOG"
  while [ "$(cat "$DIR/trickle" 2>/dev/null)" = "$1" ]; do printf '.'; sleep 0.2; done
}
# The table as older switches and routers print it.
old_table() {
  printf 'Destination Address  Address Type  VLAN  Destination Port\n'
  printf -- '-------------------  ------------  ----  --------------------\n'
  printf '0011.2233.4455       Self             1  Vlan1\n'
  printf '0003.e3b5.f1d0       Dynamic         10  FastEthernet0/1\n'
}
[ -e "$DIR/start_priv" ] && mode=priv
prompt
while IFS= read -r line; do
  line=$(printf '%s' "$line" | tr -d '\r')
  case "$line" in
    enable)
      echo "cmd enable" >> "$LOG"
      if [ "$mode" = priv ]; then prompt; continue; fi
      # A wrong password: asked again up to three times, then "% Bad
      # secrets", as IOS does; or "% Access denied" at once ("deny"), as
      # with AAA.
      tries=0
      while :; do
        printf 'Password: '
        stty -echo
        IFS= read -r pw
        stty echo
        printf '\n'
        if [ "$pw" = "$(cat "$DIR/enable_secret")" ]; then
          mode=priv; echo enable-ok >> "$LOG"; break
        fi
        echo enable-refused >> "$LOG"
        tries=$((tries + 1))
        if [ "$(cat "$DIR/enable_style" 2>/dev/null)" = deny ]; then
          printf '%% Access denied\n'; break
        fi
        if [ "$tries" -ge 3 ]; then printf '%% Bad secrets\n\n'; break; fi
      done
      trickle enable ;;
    "terminal length 0") echo "cmd terminal length 0" >> "$LOG" ;;
    "show mac address-table")
      echo "cmd show mac address-table" >> "$LOG"
      if [ -e "$DIR/old_ios" ] || [ -e "$DIR/no_table" ]; then
        printf "%% Invalid input detected at '^' marker.\n"
      elif [ "$mode" = priv ] || [ ! -e "$DIR/require_enable" ]; then table
      else printf "%% Invalid input detected at '^' marker.\n"; fi
      trickle show ;;
    "show mac-address-table")
      echo "cmd show mac-address-table" >> "$LOG"
      if [ -e "$DIR/old_ios" ]; then old_table
      else printf "%% Invalid input detected at '^' marker.\n"; fi ;;
    exit|logout) exit 0 ;;
    "") ;;
    # Logged without its text: a password typed as a command would show here.
    *) echo unknown-command >> "$LOG"; printf '%% Invalid input detected\n' ;;
  esac
  prompt
done
SCRIPT
}

up() {
  dir=$1
  lab_require_root
  down
  lab_ns "$NS"
  chmod 755 "$dir"
  ssh-keygen -q -t ed25519 -N '' -C qv9-lab -f "$dir/hostkey"
  ssh-keygen -q -t rsa -b 2048 -N '' -C qv9-lab-old -f "$dir/hostkey_rsa"
  switch_script "$dir" > "$dir/switch.sh"
  chmod 755 "$dir/switch.sh"
  : > "$dir/switch.log"
  chmod 666 "$dir/switch.log"
  printf '%s\n' "$3" > "$dir/enable_secret"
  chmod 644 "$dir/enable_secret"
  useradd -M -N -d "$dir" -s "$dir/switch.sh" "$LAB_USER"
  printf '%s:%s\n' "$LAB_USER" "$2" | chpasswd
  cat > "$dir/sshd_config" <<CONF
Port 22
Port 2222
ListenAddress 127.0.0.1
HostKey $dir/hostkey
PidFile $dir/sshd.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
AllowUsers $LAB_USER
StrictModes no
PrintMotd no
PrintLastLog no
LogLevel VERBOSE
CONF
  cat > "$dir/sshd_old_config" <<CONF
Port 2200
ListenAddress 127.0.0.1
HostKey $dir/hostkey_rsa
PidFile $dir/sshd_old.pid
KexAlgorithms diffie-hellman-group14-sha1
HostKeyAlgorithms ssh-rsa
UsePAM yes
PasswordAuthentication no
KbdInteractiveAuthentication yes
PubkeyAuthentication no
PermitRootLogin no
AllowUsers $LAB_USER
StrictModes no
PrintMotd no
PrintLastLog no
LogLevel VERBOSE
CONF
  # OpenSSH's privilege separation directory, made by its service on a normal start.
  mkdir -p /run/sshd
  lab_run "$NS" /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null >/dev/null 2>&1
  lab_run "$NS" /usr/sbin/sshd -f "$dir/sshd_old_config" -E "$dir/sshd_old.log" \
    </dev/null >/dev/null 2>&1
  for _ in $(seq 50); do
    if [ -n "$(lab_run "$NS" ss -Hltn 'sport = :2222' 2>/dev/null)" ] &&
      [ -n "$(lab_run "$NS" ss -Hltn 'sport = :2200' 2>/dev/null)" ]; then
      return 0
    fi
    sleep 0.1
  done
  echo "lab: sshd did not start" >&2
  cat "$dir/sshd.log" "$dir/sshd_old.log" >&2 || true
  exit 1
}

case "${1:-}" in
  up) up "$2" "$3" "$4" ;;
  down) down ;;
  *) echo "usage: $0 up DIR PASSWORD ENABLE | down" >&2; exit 2 ;;
esac
