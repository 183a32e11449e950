echo -- the interface as DHCP configured it
ifconfig -l
ifconfig -l eth0
ifconfig -l nosuch
echo lasterror %lasterror%
echo -- refusals
ifconfig
echo lasterror %lasterror%
ifconfig -l -r
ifconfig -c eth0
ifconfig -x
ifconfig -s
ifconfig -s eth0
ifconfig -s nosuch dhcp
echo lasterror %lasterror%
ifconfig -s eth0 static 192.168.50.20 255.255.255.0
ifconfig -s eth0 static 192.168.50.20 255.255.255.0 192.168.50.0
ifconfig -s eth0 static 192.168.50.20 255.255.255.0 192.168.50.255
ifconfig -s eth0 static 192.168.50.300 255.255.255.0 192.168.50.1
echo lasterror %lasterror%
ifconfig -l eth0
echo -- a static address, its gateway and DNS servers
ifconfig -s eth0 static 192.168.50.20 255.255.255.0 192.168.50.1 dhcp
echo lasterror %lasterror%
ifconfig -s eth0 dns 192.168.50.8 192.168.50.9
ifconfig -l eth0
ping -n 1 192.168.50.2
ifconfig -s eth0 dns 192.168.50.8 dns
echo lasterror %lasterror%
ifconfig -s eth0 PERMANENT
echo lasterror %lasterror%
ifconfig -s eth0 unknown static 10.0.0.2 0.0.0.0 10.0.0.1
ifconfig -l eth0
echo -- an address another host holds is never set
ifconfig -s eth0 static 192.168.50.7 255.255.255.0 192.168.50.1
echo lasterror %lasterror%
echo -- back to DHCP
ifconfig -s eth0 dhcp dhcp
ifconfig -r eth0
echo lasterror %lasterror%
ifconfig -l eth0
