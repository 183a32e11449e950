echo -- two interfaces, the first without its cable
ifconfig -l
echo -- without a source the interface with media sends
ping -n 1 192.168.50.1
ping -n 1 -s 192.168.50.11 192.168.50.1
ifconfig -s eth0 static 192.168.50.30 255.255.255.0 192.168.50.1
ifconfig -l eth0
ifconfig -r
echo lasterror %lasterror%
