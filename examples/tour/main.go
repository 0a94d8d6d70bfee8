// A tiny program to show syntax highlighting in the preview pane.
package main

import (
	"fmt"
	"os"
)

// greet returns the greeting for one name.
func greet(name string) string {
	return fmt.Sprintf("Hello, %s!", name)
}

func main() {
	names := os.Args[1:]
	if len(names) == 0 {
		names = []string{"world"}
	}
	for i, n := range names {
		fmt.Println(i+1, greet(n))
	}
}
