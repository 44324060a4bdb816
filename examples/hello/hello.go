package main

import "fmt"

func main() {
	fmt.Println("Hello from zobal's example program!")
}
